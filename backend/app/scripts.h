#pragma once
// What every provisioning script shares: the shell that runs it, the form of
// its argument list (the script's path first, each flag followed by its value
// as a separate argument), the logged command line and the readers of the
// markers the scripts print. Each script's own name and argument list live
// beside the service that runs it.
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace tarnwick::scripts {

inline constexpr const char* kShell = "/bin/bash";

// What the token is shown as in logged command lines.
inline constexpr const char* kTokenMask = "xxxxxxxxxxxxxxxxxxxx";

// One flag of a script's argument list. With `omitEmpty`, an empty value
// leaves the flag out altogether.
inline constexpr bool kOmitEmpty = true;
struct Flag {
    const char* name;
    std::string value;
    bool omitEmpty = false;
};

// `script` in the folder `dir`, then each flag and its value.
std::vector<std::string> scriptArgs(const std::string& dir, std::string_view script, std::initializer_list<Flag> flags);

// "/bin/bash" and the arguments joined with blanks, each occurrence of a
// non-empty `secret` replaced by kTokenMask.
std::string commandLine(const std::vector<std::string>& args, std::string_view secret = {});

// ---- markers

// A progress marker: the number N of "<label> N%" (blanks allowed after the
// label; the first match in the line). Lines without the label (nearly all)
// never reach the expression.
class ProgressMarker {
public:
    explicit ProgressMarker(std::string label);
    ~ProgressMarker();
    ProgressMarker(const ProgressMarker&) = delete;
    ProgressMarker& operator=(const ProgressMarker&) = delete;

    std::optional<int> operator()(std::string_view line) const;

private:
    std::string label_;
    std::unique_ptr<const re2::RE2> re_;
};

// The number of "BSP Build Progress: N%" (first match in the line).
std::optional<int> buildProgress(std::string_view line);
// The number of "Flash Progress: N%" (first match in the line).
std::optional<int> flashProgress(std::string_view line);
bool hasSuccessMarker(std::string_view line);  // "[SUCCESS]"
bool hasErrorMarker(std::string_view line);    // "[ERROR]"
// The rest of the line after "Final image generated at:" and any blanks.
std::optional<std::string> finalImagePath(std::string_view line);
// The host capability script's answers.
bool hostCanWriteSD(std::string_view output);   // "[SUCCESS][HOST SD]"
bool hostCanWriteUSB(std::string_view output);  // "[SUCCESS][HOST USB]"
// The folder named by a line that begins "[PATH] The kernel-default.json file
// at: ", white space around it removed.
std::optional<std::string> kernelDefaultJsonPath(std::string_view line);

}  // namespace tarnwick::scripts
