// The exported boundary: no exception crosses it.
//
// Work that throws sutil::Exception has its text copied into the caller's error buffer (and,
// for some functions, echoed on standard output) and the function returns its failure value.
// Any other exception is contained too: reported on standard error and copied into the error
// buffer as an internal error, failure value returned.
#pragma once

#include "foundation/error_text.h"
#include "foundation/exception.h"

#include <iostream>

namespace quillray {

enum class ErrorEcho { None, Plain, Prefixed };  // Prefixed: "err: " + text

// Reported on standard error and, where the function has an error buffer, copied into it as
// "internal error: " and the text, so that no failure goes without a text.
void reportUnexpectedException(const char* function, char* errorText, const char* what) noexcept;
inline void reportUnexpectedException(const char* function, const char* what) noexcept {
    reportUnexpectedException(function, nullptr, what);
}

template <class Result, class Work>
Result guardedCall(const char* function, Result failure, char* errorText, ErrorEcho echo, Work&& work) noexcept {
    clearErrorText(errorText);
    try {
        return work();
    } catch (const sutil::Exception& error) {
        if (echo != ErrorEcho::None)
            std::cout << (echo == ErrorEcho::Prefixed ? "err: " : "") << error.what() << std::endl;
        setErrorText(errorText, error.what());
    } catch (const std::exception& error) {
        reportUnexpectedException(function, errorText, error.what());
    } catch (...) {
        reportUnexpectedException(function, errorText, "unknown exception");
    }
    return failure;
}

// For exported functions without an error-text parameter.
template <class Result, class Work>
Result containedCall(const char* function, Result failure, Work&& work) noexcept {
    try {
        return work();
    } catch (const std::exception& error) {
        reportUnexpectedException(function, error.what());
    } catch (...) {
        reportUnexpectedException(function, "unknown exception");
    }
    return failure;
}

// For exported functions that return nothing.
template <class Work>
void containedCall(const char* function, Work&& work) noexcept {
    containedCall(function, 0, [&] {
        work();
        return 0;
    });
}

}  // namespace quillray
