#pragma once
// `gamedir preview DIR`: what tonight's run will do, without doing it. The
// run goes on a private copy of DIR; DIR is only read.

#include <iosfwd>
#include <string>

namespace rollday::tools {

struct PreviewRequest {
    std::string dir;
    std::string rollday;  // the program to run; empty: the rollday beside gamedir
    bool full = false;    // every changed field and line, not a summary per file
};

// 0 when the preview is shown; 2 on a bad argument, a file of DIR that
// cannot be read, or a run that cannot be started or does not end normally.
// The copy is removed in every case. Messages go to `err`.
int runPreview(const PreviewRequest& req, std::ostream& out, std::ostream& err);

}  // namespace rollday::tools
