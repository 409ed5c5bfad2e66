// Holds an instance for the length of a host call that frees what a launch uses, so the call is
// refused (sutil::Exception) when it comes from another thread during a launch.
#pragma once

#include "render/path_tracer.h"

namespace quillray {

class ExclusiveCall {
public:
    ExclusiveCall(PathTracer& tracer, const char* call) : m_tracer(tracer) { tracer.beginExclusive(call); }
    ~ExclusiveCall() { m_tracer.endExclusive(); }
    ExclusiveCall(const ExclusiveCall&) = delete;
    ExclusiveCall& operator=(const ExclusiveCall&) = delete;

private:
    PathTracer& m_tracer;
};

}  // namespace quillray
