#include "programs/glimbrel/glimbrel.h"

#include "image/boot_header.h"
#include "io/output_file.h"
#include "io/standard_streams.h"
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

    output_file output;
    const bool opened = output_file_open(&output, glimbrel_output_name);
    if (output.standardOutput) {
        // The image goes to the file standard output is (a shell's
        // "> boot_img_crc32.bin", or the image named /dev/stdout): the
        // messages, the address line still buffered included, would be mixed
        // into it, so they are dropped for this run.
        standard_streams_drop_output();
    }
    if (!opened) {
        std::printf("Cannot open file: %s\r\n", glimbrel_output_name);
        std::free(image.bytes);
        return -1;
    }
    const std::size_t image_size = boot_header_size + static_cast<std::size_t>(image.payloadSize);
    // Unbuffered, the image goes to the kernel in one write from the image
    // buffer itself; buffered, stdio would hold back the last part (1024
    // bytes of a 1 MiB image) in a copy and write it at the close.
    std::setvbuf(output.stream, nullptr, _IONBF, 0);
    std::fwrite(image.bytes, image_size, 1, output.stream);
    std::free(image.bytes);
    // A short write shows in the stream's error flag, which the commit checks
    // along with the close and the rename.
    if (!output_file_commit(&output)) {
        std::printf("Cannot write file: %s\r\n", glimbrel_output_name);
        return -1;
    }
    std::printf("The new boot image has been generated!\n");
    return 0;
}
