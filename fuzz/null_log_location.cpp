// The log location seam for the fuzz targets: lines are formatted in full but go
// nowhere, so that long runs fill no disk.
#include <ctime>
#include <string>

#include "log_location.h"

bool ChooseLogLocation(const char*, LogLocation& out) {
    out.filePath = "/dev/null";
    out.processId = 1;
    return true;
}

bool AppendLogLine(const std::string&, const std::string& line) {
    return !line.empty();
}

bool LocalTimeNow(std::tm& out) {
    out = std::tm{};
    return true;
}
