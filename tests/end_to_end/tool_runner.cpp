// The two programs of this project, started through the platform's runner.
#include "end_to_end/tool_runner.h"
#include "tool_location.h"

run_result run_tool(const std::filesystem::path& directory, const std::vector<std::string>& args,
                    const run_options& options)
{
    return run_program(glimbrel_tool_path, directory, args, options);
}

run_result run_inspector(const std::filesystem::path& directory, const std::vector<std::string>& args,
                         const run_options& options)
{
    return run_program(glimbrel_inspect_path, directory, args, options);
}
