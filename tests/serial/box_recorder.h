// A desktop that only records the message boxes it is asked to show and
// answers each with OK. Installed for one test; the calling thread becomes
// the UI thread.
#pragma once

#include "framework/desktop.h"

#include <string>
#include <vector>

namespace testsupport {

struct ShownBox {
    std::string text;
    std::string caption;
    UINT type = 0;
    bool owned = false;
};

class BoxRecorder : public fw::Desktop {
public:
    BoxRecorder()
    {
        fw::SetUiThread();
        fw::SetCurrentDesktop(this);
    }
    ~BoxRecorder() override { fw::SetCurrentDesktop(nullptr); }

    void RunModalLoop(HWND) override {}
    int ShowMessageBox(const fw::BoxRequest& box) override
    {
        boxes.push_back({box.text, box.caption, box.type, box.owner != nullptr});
        return IDOK;
    }
    bool ShowFileDialog(fw::FileRequest&) override { return false; }

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& b : boxes)
            texts.push_back(b.text);
        return texts;
    }

    std::vector<ShownBox> boxes;
};

} // namespace testsupport
