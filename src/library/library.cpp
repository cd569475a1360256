// The C library's calls that stand alone: its version, the statuses' names,
// the error record, and the CRC over the crc32 layer's paths (through the
// host tools' CRC step, which takes any size_t count, as a buffer from
// another language may need).
#include "glimbrel/glimbrel.h"

#include "boot_check/boot_check_crc.h"
#include "crc32/crc32_paths.h"
#include "library/library_error.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr const char* s_statusNames[] = {
    "GLIMBREL_OK",
    "GLIMBREL_ERROR_ARGUMENT",
    "GLIMBREL_ERROR_BUFFER_TOO_SMALL",
    "GLIMBREL_ERROR_TOO_LARGE",
    "GLIMBREL_ERROR_NO_MEMORY",
    "GLIMBREL_ERROR_NOT_FOUND",
    "GLIMBREL_ERROR_FILE",
    "GLIMBREL_ERROR_PROGRAM",
};

constexpr std::uint8_t s_zeroFill[3] = {0, 0, 0};

} // namespace

glimbrel_status library_error_set(glimbrel_error* error, glimbrel_status status, int systemError,
                                  const std::string& message)
{
    if (error != nullptr) {
        error->status = status;
        error->systemError = systemError;
        const std::size_t length = message.size() < sizeof error->message ? message.size() : sizeof error->message - 1;
        std::memcpy(error->message, message.data(), length);
        error->message[length] = '\0';
    }
    return status;
}

glimbrel_status library_error_file(glimbrel_error* error, const std::string& what, int systemError)
{
    const int cause = systemError != 0 ? systemError : EIO;
    return library_error_set(error, cause == ENOENT ? GLIMBREL_ERROR_NOT_FOUND : GLIMBREL_ERROR_FILE, cause,
                             what + ": " + std::strerror(cause));
}

glimbrel_status library_error_clear(glimbrel_error* error)
{
    return library_error_set(error, GLIMBREL_OK, 0, std::string());
}

const char* glimbrel_version(void)
{
    return GLIMBREL_LIBRARY_VERSION;
}

const char* glimbrel_status_name(glimbrel_status status)
{
    const auto index = static_cast<std::size_t>(status);
    return index < sizeof s_statusNames / sizeof s_statusNames[0] ? s_statusNames[index] : nullptr;
}

glimbrel_u32 glimbrel_crc32(const void* data, size_t size)
{
    return glimbrel_crc32_update(GLIMBREL_CRC32_INIT, data, size);
}

glimbrel_u32 glimbrel_crc32_update(glimbrel_u32 crc, const void* data, size_t size)
{
    if (data == nullptr) {
        return crc;
    }
    // The register alone is the state; the payload's own finish stands in for
    // crc32_finalize's zero fill.
    return boot_check_crc32_update(crc, static_cast<const std::uint8_t*>(data), size);
}

glimbrel_u32 glimbrel_crc32_payload_finish(glimbrel_u32 crc, glimbrel_u64 payloadSize)
{
    const auto fill = static_cast<std::size_t>((4u - (payloadSize & 3u)) & 3u);
    return glimbrel_crc32_update(crc, s_zeroFill, fill);
}

const char* glimbrel_crc32_path(void)
{
    return crc32_path_name(crc32_active_path());
}
