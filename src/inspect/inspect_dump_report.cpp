// One line per region, its offset first in the hexadecimal the options take,
// its kind padded so that the columns line up and a grep for "  image  "
// finds the images.
#include "inspect/inspect_dump_report.h"

#include "inspect/inspect_report.h"
#include "inspect/json_text.h"

#include <cstdio>

namespace {

const char* inspect_dump_report_kind_name(inspect_dump_scan_kind kind)
{
    // Image leaves the switch and shares the final return, so every path yields a name.
    switch (kind) {
    case inspect_dump_scan_kind::data:
        return "data";
    case inspect_dump_scan_kind::erased:
        return "erased";
    case inspect_dump_scan_kind::image:
        break;
    }
    return "image";
}

} // namespace

void inspect_dump_report_problems(const inspect_dump_scan_region* region, inspect_verdict_problems* problems)
{
    // Only an image region has these parts filled in; the scan leaves them zeroed for data and
    // erased regions, so a list made from those would mean nothing.
    inspect_verdict_list(region->broken, &region->check, &region->header, &region->facts, problems);
}

std::string inspect_dump_report_text_start(const char* path)
{
    return "dump: " + inspect_report_text_name(path) + "\n";
}

std::string inspect_dump_report_text_region(const inspect_dump_scan_region* region,
                                            const inspect_verdict_problems* problems)
{
    std::string kind = inspect_dump_report_kind_name(region->kind);
    // The longest name has six letters, so the unsigned subtraction cannot wrap: "erased" gets
    // four spaces, "data" six. A name of more than ten letters would ask for a huge count.
    kind.append(10 - kind.size(), ' ');
    std::string out =
        inspect_report_hex(region->offset, 8) + "  " + kind + inspect_report_count(region->length, "byte", "bytes");
    // Data and erased lines are finished here, before `problems` or the header is touched.
    switch (region->kind) {
    case inspect_dump_scan_kind::data:
        return out + ", no image\n";
    case inspect_dump_scan_kind::erased:
        return out + " of " + inspect_report_hex(region->value, 2) + "\n";
    case inspect_dump_scan_kind::image:
        break;
    }
    const boot_header& header = region->header;
    out += ", load " + inspect_report_hex(header.loadAddress, 8) + ", payload " +
           inspect_report_count(header.payloadSize, "byte", "bytes");
    // An image that does not fit was checked only up to the region's end, so `fits` is tested
    // before the CRC bit, which says nothing about the whole payload then.
    out += !region->fits                            ? ", CRC not computed"
           : (region->broken & BOOT_CHECK_CRC) != 0 ? ", CRC wrong"
                                                    : ", CRC right";
    // A region that runs into another ends where that header starts: an image at 0x1000 claiming
    // bytes up to 0x3000, with a header at 0x2000, has length 0x1000 and names 0x2000.
    out += region->fits           ? ", fits"
           : region->runsIntoNext ? ", runs into the image at " + inspect_report_hex(region->offset + region->length, 8)
                                  : std::string(", cut off by the end of the file");
    if (problems->count == 0) {
        return out + ", valid\n";
    }
    out += ", invalid (";
    for (std::size_t i = 0; i < problems->count; ++i) {
        // The std::string operand makes this a concatenation, as two plain character pointers
        // cannot be added.
        out += (i == 0 ? "" : ", ") + std::string(boot_header_check_name(problems->items[i].check));
    }
    return out + ")\n";
}

std::string inspect_dump_report_text_end(const inspect_dump_report_counts* counts)
{
    if (counts->images == 0) {
        return "scan: no image\n";
    }
    return "scan: " + inspect_report_count(counts->images, "image", "images") + ", " + std::to_string(counts->valid) +
           " valid\n";
}

std::string inspect_dump_report_json_start(const char* path)
{
    // The array stays open for the region pieces; inspect_dump_report_json_end closes both it and
    // the object.
    return "{\"image\":" + json_text_name(path) + ",\"schema\":" + std::to_string(inspect_report_schema) +
           ",\"regions\":[";
}

std::string inspect_dump_report_json_region(const inspect_dump_scan_region* region,
                                            const inspect_verdict_problems* problems, bool first)
{
    // The comma leads each later region, so none has to know whether it is the last.
    std::string out = first ? "{" : ",{";
    out += "\"kind\":\"" + std::string(inspect_dump_report_kind_name(region->kind)) +
           "\",\"offset\":" + std::to_string(region->offset) + ",\"length\":" + std::to_string(region->length);
    switch (region->kind) {
    case inspect_dump_scan_kind::data:
        return out + "}";
    case inspect_dump_scan_kind::erased:
        return out + ",\"value\":" + std::to_string(region->value) + "}";
    case inspect_dump_scan_kind::image:
        break;
    }
    out += ",\"fields\":" + inspect_report_json_fields(&region->header);
    out += ",\"computedCrc\":" +
           (region->fits ? "\"" + inspect_report_hex(region->check.crc, 8) + "\"" : std::string("null"));
    // The broken-rule bits go out as one decimal number, while `valid` follows the problem list.
    out += ",\"rules\":" + std::to_string(region->broken);
    out += ",\"valid\":" + std::string(problems->count == 0 ? "true" : "false");
    out += ",\"fits\":" + std::string(region->fits ? "true" : "false");
    // Null covers both an image that fits and one cut off by the end of the file; `fits` tells
    // them apart.
    out += ",\"runsInto\":" +
           (region->runsIntoNext ? std::to_string(region->offset + region->length) : std::string("null"));
    out += ",\"problems\":" + inspect_report_json_problems(problems, &region->facts);
    return out + "}";
}

std::string inspect_dump_report_json_end(const char* path, const inspect_dump_report_counts* counts,
                                         std::uint64_t offset, std::uint8_t fill, bool fill_given)
{
    // The totals come after the array because they are known only once the last region is out. The
    // fill byte prints as a number, 0xFF as 255.
    return "],\"offset\":" + std::to_string(offset) +
           ",\"fill\":" + (fill_given ? std::to_string(fill) : std::string("null")) +
           ",\"images\":" + std::to_string(counts->images) + ",\"validImages\":" + std::to_string(counts->valid) +
           ",\"imageBase64\":" + json_text_exact_name(path) + "}\n";
}
