// The captcha picture's bounded decode on any bytes: refused above its byte bound, by the size its header
// claims, or as no picture; never a picture beyond the pixel bound.
#include "harness_support.h"

#include "services/picture_service.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QImage image = PictureService::decode(HarnessSupport::bytes(data, size));
    if (qint64(image.width()) * image.height() > PictureService::maxPixels)
        std::abort();
    return 0;
}
