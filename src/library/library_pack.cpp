// The C library's packing: a payload into an image buffer, and into a file
// through the packer's own writer, without the program's signal cleanup (a
// library's host owns its signals).
#include "glimbrel/glimbrel.h"

#include "image/boot_header.h"
#include "library/library_error.h"
#include "pack/pack_output.h"
#include "pack/payload.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static_assert(GLIMBREL_HEADER_SIZE == boot_header_size);
static_assert(GLIMBREL_MAX_PAYLOAD_SIZE == payload_max_size);

namespace {

glimbrel_status library_pack_too_large(glimbrel_error* error, const std::string& what)
{
    return library_error_set(error, GLIMBREL_ERROR_TOO_LARGE, 0,
                             what + " is too large: header and payload would pass 2147483647 bytes");
}

glimbrel_status library_pack_check_payload(const void* payload, size_t payloadSize, glimbrel_error* error)
{
    if (payload == nullptr && payloadSize != 0) {
        return library_error_set(error, GLIMBREL_ERROR_ARGUMENT, 0,
                                 "the payload is null with a size of " + std::to_string(payloadSize));
    }
    if (payloadSize > GLIMBREL_MAX_PAYLOAD_SIZE) {
        return library_pack_too_large(error, "a payload of " + std::to_string(payloadSize) + " bytes");
    }
    return GLIMBREL_OK;
}

// The header in front of the payload that `image->bytes` holds behind its
// room, as the program puts it there.
void library_pack_header(std::uint8_t* image, size_t payloadSize, glimbrel_u32 loadAddress)
{
    payload_image packed{};
    packed.bytes = image;
    packed.payloadSize = static_cast<std::int32_t>(payloadSize);
    payload_write_header(&packed, loadAddress);
}

glimbrel_status library_pack_write(const std::uint8_t* image, size_t imageSize, const char* outputPath,
                                   glimbrel_error* error)
{
    const pack_output_result written = pack_output_write(image, imageSize, outputPath, pack_output_signals::none);
    if (written.status == pack_output_status::ok) {
        return library_error_clear(error);
    }
    // A missing directory is the output's failure, not a file the call
    // was asked to read: always a file error.
    const int cause = written.systemError != 0 ? written.systemError : EIO;
    const std::string what = written.status == pack_output_status::open_failed
                                 ? std::string("cannot open '") + outputPath + "' for writing"
                                 : std::string("cannot write '") + outputPath + "'";
    return library_error_set(error, GLIMBREL_ERROR_FILE, cause, what + ": " + std::strerror(cause));
}

glimbrel_status library_pack_check_output(const char* outputPath, glimbrel_error* error)
{
    if (outputPath == nullptr || outputPath[0] == '\0') {
        return library_error_set(error, GLIMBREL_ERROR_ARGUMENT, 0, "no output path");
    }
    return GLIMBREL_OK;
}

} // namespace

glimbrel_status glimbrel_pack(const void* payload, size_t payloadSize, glimbrel_u32 loadAddress, void* image,
                              size_t capacity, size_t* imageSize, glimbrel_error* error)
{
    if (imageSize == nullptr) {
        return library_error_set(error, GLIMBREL_ERROR_ARGUMENT, 0, "no place for the image's size");
    }
    *imageSize = 0;
    const glimbrel_status checked = library_pack_check_payload(payload, payloadSize, error);
    if (checked != GLIMBREL_OK) {
        return checked;
    }
    const size_t needed = GLIMBREL_HEADER_SIZE + payloadSize;
    *imageSize = needed;
    if (image == nullptr && capacity == 0) {
        return library_error_clear(error);
    }
    if (image == nullptr) {
        return library_error_set(error, GLIMBREL_ERROR_ARGUMENT, 0,
                                 "the image is null with a capacity of " + std::to_string(capacity));
    }
    if (capacity < needed) {
        return library_error_set(error, GLIMBREL_ERROR_BUFFER_TOO_SMALL, 0,
                                 "the image needs " + std::to_string(needed) + " bytes, the buffer holds " +
                                     std::to_string(capacity));
    }
    auto* bytes = static_cast<std::uint8_t*>(image);
    if (payloadSize > 0) {
        std::memmove(bytes + GLIMBREL_HEADER_SIZE, payload, payloadSize);
    }
    library_pack_header(bytes, payloadSize, loadAddress);
    return library_error_clear(error);
}

glimbrel_status glimbrel_write_image(const void* payload, size_t payloadSize, glimbrel_u32 loadAddress,
                                     const char* outputPath, glimbrel_error* error)
{
    glimbrel_status checked = library_pack_check_payload(payload, payloadSize, error);
    if (checked == GLIMBREL_OK) {
        checked = library_pack_check_output(outputPath, error);
    }
    if (checked != GLIMBREL_OK) {
        return checked;
    }
    // One buffer, so that the image goes out in one write as the program's.
    const size_t imageSize = GLIMBREL_HEADER_SIZE + payloadSize;
    auto* image = static_cast<std::uint8_t*>(std::malloc(imageSize));
    if (image == nullptr) {
        return library_error_set(error, GLIMBREL_ERROR_NO_MEMORY, 0, "out of memory");
    }
    if (payloadSize > 0) {
        std::memcpy(image + GLIMBREL_HEADER_SIZE, payload, payloadSize);
    }
    library_pack_header(image, payloadSize, loadAddress);
    const glimbrel_status status = library_pack_write(image, imageSize, outputPath, error);
    std::free(image);
    return status;
}

glimbrel_status glimbrel_write_image_from_file(const char* payloadPath, glimbrel_u32 loadAddress,
                                               const char* outputPath, glimbrel_error* error)
{
    if (payloadPath == nullptr || payloadPath[0] == '\0') {
        return library_error_set(error, GLIMBREL_ERROR_ARGUMENT, 0, "no payload path");
    }
    const glimbrel_status checked = library_pack_check_output(outputPath, error);
    if (checked != GLIMBREL_OK) {
        return checked;
    }
    errno = 0;
    std::FILE* input = std::fopen(payloadPath, "rb");
    if (input == nullptr) {
        return library_error_file(error, std::string("cannot open '") + payloadPath + "'", errno);
    }
    payload_image image{};
    errno = 0;
    const payload_read_status read = payload_read(input, &image);
    const int read_error = errno;
    // Closed before the output is opened, so the payload may be the output
    // itself, an earlier image.
    std::fclose(input);
    switch (read) {
    case payload_read_status::ok:
        break;
    case payload_read_status::too_large:
        return library_pack_too_large(error, std::string("'") + payloadPath + "'");
    case payload_read_status::out_of_memory:
        return library_error_set(error, GLIMBREL_ERROR_NO_MEMORY, 0, "out of memory");
    case payload_read_status::read_error:
        return library_error_file(error, std::string("cannot read '") + payloadPath + "'", read_error);
    }
    payload_write_header(&image, loadAddress);
    const glimbrel_status status = library_pack_write(
        image.bytes, GLIMBREL_HEADER_SIZE + static_cast<size_t>(image.payloadSize), outputPath, error);
    std::free(image.bytes);
    return status;
}
