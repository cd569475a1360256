#include "programs/glimbrel/glimbrel.h"

#include "image/boot_header.h"
#include "io/standard_streams.h"
#include "pack/pack_output.h"
#include "pack/payload.h"
#include "programs/glimbrel/load_address.h"

#include <cstdio>
#include <cstdlib>

namespace {

int glimbrel_report_read_failure(payload_read_status status, const char* input_path)
{
    switch (status) {
    case payload_read_status::too_large:
        std::printf("File too large: %s\r\n", input_path);
        break;
    case payload_read_status::out_of_memory:
        std::printf("Out of memory\r\n");
        break;
    case payload_read_status::read_error:
    case payload_read_status::ok:
        std::printf("Cannot read file: %s\r\n", input_path);
        break;
    }
    return -1;
}

} // namespace

int glimbrel_main(int argc, char** argv)
{
    if (argc != 3) {
        std::printf("Usage: glimbrel <file patch> <load address> \r\n");
        return 0;
    }
    const char* input_path = argv[1];

    std::FILE* input = std::fopen(input_path, "rb");
    if (input == nullptr) {
        std::printf("Cannot open file: %s\r\n", input_path);
        return -1;
    }
    payload_image image{};
    const payload_read_status read_status = payload_read(input, &image);
    // Closed before the output is opened, so the input may be a previous
    // boot_img_crc32.bin itself.
    std::fclose(input);
    if (read_status != payload_read_status::ok) {
        return glimbrel_report_read_failure(read_status, input_path);
    }

    const std::uint32_t load_address = load_address_parse(argv[2]);
    std::printf("loadAddress=%x\r\n", load_address);
    payload_write_header(&image, load_address);

    const std::size_t image_size = boot_header_size + static_cast<std::size_t>(image.payloadSize);
    const pack_output_result written =
        pack_output_write(image.bytes, image_size, glimbrel_output_name, pack_output_signals::cleanup);
    std::free(image.bytes);
    if (written.standardOutput) {
        // The image went to the file standard output is (a shell's
        // "> boot_img_crc32.bin", or the image named /dev/stdout): the
        // messages, the address line still buffered included, would be mixed
        // into it, so they are dropped for this run. Nothing was printed
        // since that line, so it is still in the buffer this drops.
        standard_streams_drop_output();
    }
    if (written.status == pack_output_status::open_failed) {
        std::printf("Cannot open file: %s\r\n", glimbrel_output_name);
        return -1;
    }
    if (written.status == pack_output_status::write_failed) {
        std::printf("Cannot write file: %s\r\n", glimbrel_output_name);
        return -1;
    }
    std::printf("The new boot image has been generated!\n");
    return 0;
}
