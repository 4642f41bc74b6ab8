/*
 * Finds the module's log file under $TMPDIR/Tavrin Desktop and reads the whole file again for
 * every query. Each query uses only the text past the byte offset recorded when the ModuleLog was
 * built. That text is split into lines, each parsed into five bracketed fields and a message.
 * Lines that do not fit this shape are dropped, and queries match on the fourth field, the level,
 * and on the exact message.
 */
#include "module_log.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace p11test {
namespace {

std::string logFilePath() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string directory = std::string(tmp != nullptr ? tmp : "/tmp") + "/Tavrin Desktop";
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return "";
    std::string found;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Each name with the prefix replaces the previous one, so found holds the last match that
        // readdir returned. An empty string means no log file exists.
        if (name.rfind("tavrin_desktopP11_", 0) == 0) found = directory + "/" + name;
    }
    closedir(dir);
    return found;
}

std::string wholeLog() {
    const std::string path = logFilePath();
    // A missing log reads as empty text, so a mark set before the module has logged anything is 0.
    if (path.empty()) return "";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A line is "[time] [arch] [PID:n] [LEVEL] [file:line] : message": five bracketed
// fields separated by blanks, then " : " and the message.
struct LogLine {
    std::vector<std::string> fields;
    std::string message;
};

bool parseLine(const std::string& line, LogLine& parsed) {
    const size_t separator = line.find("] : ");
    if (separator == std::string::npos) return false;
    parsed.fields.clear();
    parsed.message = line.substr(separator + 4);
    size_t position = 0;
    // For "[a] [b] [c] [d] [e] : hi" the separator is at index 18. position steps 0, 4, 8, 12, 16,
    // then 20, which ends the loop with five fields; the message is "hi".
    while (position <= separator) {
        if (line[position] != '[') return false;
        const size_t close = line.find(']', position);
        if (close == std::string::npos || close > separator) return false;
        parsed.fields.push_back(line.substr(position + 1, close - position - 1));
        position = close + 2;  // past "] "
    }
    return parsed.fields.size() == 5;
}

std::vector<LogLine> parseLines(const std::string& text) {
    std::vector<LogLine> parsedLines;
    std::istringstream lines(text);
    std::string line;
    LogLine parsed;
    while (std::getline(lines, line)) {
        if (parseLine(line, parsed)) parsedLines.push_back(parsed);
    }
    return parsedLines;
}

}  // namespace

std::vector<std::string> ModuleLog::LevelsOf(const std::string& message) const {
    std::vector<std::string> levels;
    for (const LogLine& line : parseLines(NewText())) {
        // fields[3] is the level. parseLine accepts only lines with exactly five fields, so this
        // index always exists.
        if (line.message == message) levels.push_back(line.fields[3]);
    }
    return levels;
}

std::vector<std::string> ModuleLog::NewLines() const {
    std::vector<std::string> lines;
    for (const LogLine& line : parseLines(NewText())) lines.push_back(line.fields[3] + " " + line.message);
    return lines;
}

bool ModuleLog::HasLine(const std::string& level, const std::string& message) const {
    for (const std::string& found : LevelsOf(message)) {
        if (found == level) return true;
    }
    return false;
}

ModuleLog::ModuleLog() : mark(wholeLog().size()) {}

std::string ModuleLog::NewText() const {
    const std::string text = wholeLog();
    // If the log is now shorter than the mark, the whole text counts as new.
    return mark <= text.size() ? text.substr(mark) : text;
}

}  // namespace p11test
