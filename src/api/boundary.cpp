#include "api/boundary.h"

namespace quillray {

void reportUnexpectedException(const char* function, const char* what) noexcept {
    std::cerr << function << ": internal error: " << what << std::endl;
}

}  // namespace quillray
