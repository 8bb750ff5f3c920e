#include "run/diagnostics.hpp"

#include "run/error.hpp"

namespace rollday {

namespace {

std::string head(std::string_view where, std::string_view file) {
    std::string s = "rollday: ";
    s += where;
    s += ": ";
    if (!file.empty()) {
        s += file;
        s += ": ";
    }
    return s;
}

}  // namespace

void Diagnostics::error(std::string_view where, std::string_view file, int number) {
    std::string line = head(where, file);
    line += "error " + std::to_string(number) + " (";
    line += errorMeaning(number);
    line += ")";
    emit(Level::Error, std::move(line));
}

void Diagnostics::skipped(std::string_view where, std::string_view file, std::string_view what) {
    std::string line = head(where, file);
    line += what;
    emit(Level::Warning, std::move(line));
}

void Diagnostics::emit(Level, std::string line) {
    if (out_ != nullptr) {
        std::fprintf(out_, "%s\n", line.c_str());
        std::fflush(out_);
    }
    lines_.push_back(std::move(line));
}

}  // namespace rollday
