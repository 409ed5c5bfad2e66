// Readback formats: conversion of the instance's float RGBA image into a host pixel format,
// written by the device straight into mapped host memory.
#pragma once

#include "output/cuda_output_buffer.h"

#include <qr7cpu/vector_types.h>

#include <cstdint>
#include <memory>

namespace quillray {

using qr7cpu::float4;

class Readback {
public:
    virtual ~Readback() = default;
    virtual uint32_t mode() const = 0;
    virtual void* devicePointer() const = 0;
    virtual void* hostPointer() const = 0;
    virtual void resize(uint32_t width, uint32_t height) = 0;
    // `source` is the device address of a float RGBA image of the current size.
    virtual void readback(const float4* source) = 0;
    virtual uint32_t width() const = 0;
    virtual uint32_t height() const = 0;

    uint32_t byteSize() const { return m_byteSize; }

protected:
    uint32_t m_byteSize = 0;
};

// Mode 0: no host image.
class ReadbackDummy final : public Readback {
public:
    uint32_t mode() const override { return 0; }
    void* devicePointer() const override { return nullptr; }
    void* hostPointer() const override { return nullptr; }
    void resize(uint32_t, uint32_t) override {}
    void readback(const float4*) override {}
    uint32_t width() const override { return 0; }
    uint32_t height() const override { return 0; }
};

// Modes 1 to 6; `nullptr` for any other mode. Mode 0 is ReadbackDummy, made by the caller.
std::unique_ptr<Readback> makeReadback(uint32_t mode, int deviceIdx, cudaStream_t stream);

}  // namespace quillray
