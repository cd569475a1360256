// The report of a scan of a dump (inspect_dump_scan), as text or as one JSON
// object: a line (an object) per region in file order, then the count of
// images and of valid ones. Both are written a region at a time, so a dump
// of many regions never needs its whole report in memory.
#pragma once

#include "inspect/inspect_dump_scan.h"

#include <cstdint>
#include <string>

// What the scan found, for the summary and the exit status.
struct inspect_dump_report_counts {
    std::uint64_t images;
    std::uint64_t valid;
};

// The image's verdict from its region: the problem list the image report
// would give for the same bytes, without the exact-length rule.
void inspect_dump_report_problems(const inspect_dump_scan_region* region, inspect_verdict_problems* problems);

// The text report: its first line, one line per region, the summary line.
// A region's `problems` are inspect_dump_report_problems' list for an image,
// which the run has already made to count the valid ones; unread for the
// other kinds.
std::string inspect_dump_report_text_start(const char* path);
std::string inspect_dump_report_text_region(const inspect_dump_scan_region* region,
                                            const inspect_verdict_problems* problems);
std::string inspect_dump_report_text_end(const inspect_dump_report_counts* counts);

// The JSON report, one object on one line, in the same three pieces; `first`
// is true for the first region.
std::string inspect_dump_report_json_start(const char* path);
std::string inspect_dump_report_json_region(const inspect_dump_scan_region* region,
                                            const inspect_verdict_problems* problems, bool first);
std::string inspect_dump_report_json_end(const char* path, const inspect_dump_report_counts* counts,
                                         std::uint64_t offset, std::uint8_t fill, bool fill_given);
