// The inspector's report on one image, as text or as one JSON object: the
// header fields as they were read, the computed CRC, the length, a line for
// each problem, the hints (a wrong CRC's, a program's, a header elsewhere's,
// an erased rest's), a summary for
// an erased slot and the verdict; for a dump, where
// the image was looked for and what followed it in its slot. The problem
// texts are the same in both; names in the text are escaped. And the JSON
// object of a run that stops before its report.
#pragma once

#include "image/boot_header.h"
#include "inspect/inspect_verdict.h"

#include <string>
#include <vector>

// The JSON report's "schema": raised whenever a field changes meaning;
// fields are only ever added under the same number.
inline constexpr int inspect_report_schema = 1;

// `value` in hexadecimal as every report writes numbers: "0x", then upper
// case digits, at least `digits` of them ("0x08000000" for 8, "0xFF" for 2).
std::string inspect_report_hex(std::uint64_t value, int digits);

// `count` and the word for it: "1 byte", "3 bytes".
std::string inspect_report_count(std::uint64_t count, const char* one, const char* many);

// A name as the text report prints it: control characters as C escapes
// (\n, \t, \r, else \ooo octal), everything else as it is.
std::string inspect_report_text_name(const std::string& name);

// The text report. `header` is read only when the image holds a whole header.
std::string inspect_report_text(const char* path, const boot_header* header, const inspect_verdict_facts* facts,
                                const inspect_verdict_problems* problems);

// The JSON report, one object on one line.
std::string inspect_report_json(const char* path, const boot_header* header, const inspect_verdict_facts* facts,
                                const inspect_verdict_problems* problems);

// The words of every hint, in the order the text report prints its `hint:`
// lines and the JSON report lists them in "hints": the wrong CRC's, the
// program's (--elf), a header found at another offset's, a slot's rest of
// the other erased value's, then the erased rest's.
std::vector<std::string> inspect_report_hints(const inspect_verdict_facts* facts);

// The summary's words (an erased or zeroed slot), empty for none.
std::string inspect_report_summary(const inspect_verdict_facts* facts);
// The JSON of the nine header words by name, and of the problem list: the
// image report's "fields" and "problems", which the scan's images share.
std::string inspect_report_json_fields(const boot_header* header);
std::string inspect_report_json_problems(const inspect_verdict_problems* problems, const inspect_verdict_facts* facts);
// The JSON object of a run that ends before its report: `message` as
// standard error has it after the program's name, and the exit status.
std::string inspect_report_json_error(const std::string& message, int status);

// What one failed rule says, in both reports.
std::string inspect_report_problem_text(const inspect_verdict_problem* problem, const inspect_verdict_facts* facts);
