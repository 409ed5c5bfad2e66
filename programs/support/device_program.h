// What every Quillray device program includes: the device API, the records the library shares
// with its programs (quillray7/records.h) and the image's launch parameters.
#pragma once

#include <qr7cpu/device.h>
#include <quillray7/records.h>

// Defined once per image (programs/support/launch_params.cpp); the launch fills it.
extern quillray::Params params;
