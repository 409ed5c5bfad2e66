#include "api/boundary.h"

#include <string>

namespace quillray {

void reportUnexpectedException(const char* function, char* errorText, const char* what) noexcept {
    std::cerr << function << ": internal error: " << what << std::endl;
    try {
        setErrorText(errorText, std::string("internal error: ") + what);
    } catch (...) {  // no memory for the text: the buffer stays as cleared
    }
}

}  // namespace quillray
