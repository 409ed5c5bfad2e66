// The launch-parameter variable of the image: every launch copies its Params block here.
#include "device_program.h"

__attribute__((visibility("default"))) QR7_MODULE_ABI_VARIABLE quillray::Params params;
