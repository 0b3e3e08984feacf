// One log line on standard error: line breaks inside the text (library error
// texts often end with one) become spaces, so each message stays one line.
#pragma once

#include <cstdio>
#include <string>

namespace vexlo::analysis {

inline void log_one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    text += '\n';
    std::fputs(text.c_str(), stderr);
}

}  // namespace vexlo::analysis
