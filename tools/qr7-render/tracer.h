// An instance of the library for one render, destroyed with its owner, and the error-text
// buffer the library's calls fill.
#pragma once

#include <quillray7/quillray7.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qr7render {

// The size the library fills at most.
struct ErrorText {
    char text[QR7_ERROR_TEXT_CAPACITY] = "";
    operator char*() { return text; }
};

// Throws a SceneError naming `where` (and the library's reason, if it gave one) unless `ok`.
void check(bool ok, const std::string& where, const ErrorText& error);

class Tracer {
public:
    Tracer(uint32_t width, uint32_t height, const std::vector<uint32_t>& devices);
    ~Tracer();
    Tracer(const Tracer&) = delete;
    Tracer& operator=(const Tracer&) = delete;

    uint32_t id() const { return m_id; }
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }

private:
    uint32_t m_id = 0;
    uint32_t m_width;
    uint32_t m_height;
};

}  // namespace qr7render
