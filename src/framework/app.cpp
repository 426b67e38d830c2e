// The application object, the desktop in force, message boxes, threads and
// the resource registries.

#include "framework/internal.h"

#include <atomic>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace fw {
namespace {

std::atomic<Desktop*> g_desktop{nullptr};
CWinApp* g_app = nullptr;

// Stands in when no desktop was set: boxes are answered OK, file dialogs
// cancelled, and a modal dialog that nothing can end is cancelled.
class NoDesktop : public Desktop {
public:
    void RunModalLoop(HWND dialog) override
    {
        DispatchPending();
        if (IsWindow(dialog) && !dialog->ended) {
            dialog->ended = true;
            dialog->result = IDCANCEL;
        }
    }
    int ShowMessageBox(const BoxRequest&) override
    {
        DispatchPending();
        return IDOK;
    }
    bool ShowFileDialog(FileRequest&) override { return false; }
};

// The registries are filled from constructors of static objects (the
// application object), so they are made on first use, never by static
// initialisation that could run after such a constructor.
struct Resources {
    std::mutex mutex;
    std::map<UINT, std::unique_ptr<DialogTemplate>> templates;
    std::vector<std::unique_ptr<DialogTemplate>> replacedTemplates; // windows may still point into them
    std::map<UINT, std::string> strings;
    std::map<UINT, std::unique_ptr<Icon>> icons;
    std::vector<std::unique_ptr<Icon>> replacedIcons;
};

Resources& Res()
{
    static Resources* resources = new Resources; // never destroyed: in use until the very end
    return *resources;
}

// Puts a copy of value into slot. What it replaces stays alive in replaced,
// since windows may still point into it.
template <typename T>
void Replace(std::unique_ptr<T>& slot, std::vector<std::unique_ptr<T>>& replaced, const T& value)
{
    if (slot)
        replaced.push_back(std::move(slot));
    slot = std::make_unique<T>(value);
}

} // namespace

Desktop& CurrentDesktop()
{
    static NoDesktop none;
    Desktop* d = g_desktop.load();
    return d ? *d : none;
}

void SetCurrentDesktop(Desktop* desktop) { g_desktop = desktop; }

namespace detail {

Desktop* DesktopOrNull() { return g_desktop.load(); }

void Notify(HWND hwnd, Change what)
{
    if (Desktop* d = g_desktop.load())
        d->StateChanged(hwnd, what);
}

int ShowBox(HWND owner, const std::string& text, const std::string& caption, UINT type)
{
    bool other = !OnUiThread();
    int result = IDOK;
    if (other && QuietForOtherThreads())
        return result;
    RunOnUi([&] {
        if (other && QuietForOtherThreads())
            return;
        BoxRequest box;
        box.owner = IsWindow(owner) ? owner : nullptr;
        box.text = text;
        box.caption = caption;
        if (box.caption.empty())
            box.caption = g_app ? g_app->m_pszAppName : std::string();
        box.type = type;
        box.fromOtherThread = other;
        result = CurrentDesktop().ShowMessageBox(box);
    });
    return result;
}

} // namespace detail

int RunApplication(CWinApp& app, Desktop& desktop)
{
    SetCurrentDesktop(&desktop);
    SetUiThread();
    app.InitInstance();
    return 0;
}

// ---------------------------------------------------------------- threads

struct ThreadHandle {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    std::mutex joinMutex;
    ~ThreadHandle()
    {
        // A handle dropped while the thread runs lets it run on to its end.
        if (thread.joinable())
            thread.detach();
    }
};

std::shared_ptr<ThreadHandle> BeginThread(void (*fn)(void*), void* arg)
{
    auto h = std::make_shared<ThreadHandle>();
    auto running = h->running;
    try {
        h->thread = std::thread([fn, arg, running] {
            fn(arg);
            *running = false;
        });
    } catch (const std::system_error&) {
        return nullptr; // out of threads: the caller goes back to idle
    }
    return h;
}

void JoinThread(const std::shared_ptr<ThreadHandle>& thread)
{
    if (!thread)
        return;
    std::lock_guard lock(thread->joinMutex);
    if (thread->thread.joinable() && thread->thread.get_id() != std::this_thread::get_id())
        thread->thread.join();
}

bool ThreadRunning(const std::shared_ptr<ThreadHandle>& thread) { return thread && thread->running->load(); }

// ---------------------------------------------------------------- resources

void RegisterDialogTemplate(const DialogTemplate& tpl)
{
    Resources& r = Res();
    std::lock_guard lock(r.mutex);
    Replace(r.templates[tpl.id], r.replacedTemplates, tpl);
}

const DialogTemplate* FindDialogTemplate(UINT id)
{
    Resources& r = Res();
    std::lock_guard lock(r.mutex);
    auto it = r.templates.find(id);
    return it == r.templates.end() ? nullptr : it->second.get();
}

void RegisterString(UINT id, const std::string& text)
{
    Resources& r = Res();
    std::lock_guard lock(r.mutex);
    r.strings[id] = text;
}

std::string LoadString(UINT id)
{
    Resources& r = Res();
    std::lock_guard lock(r.mutex);
    auto it = r.strings.find(id);
    return it == r.strings.end() ? std::string() : it->second;
}

void RegisterIcon(const Icon& icon)
{
    Resources& r = Res();
    std::lock_guard lock(r.mutex);
    Replace(r.icons[icon.id], r.replacedIcons, icon);
}

HICON LoadIcon(UINT id)
{
    Resources& r = Res();
    std::lock_guard lock(r.mutex);
    auto it = r.icons.find(id);
    return it == r.icons.end() ? nullptr : it->second.get();
}

} // namespace fw

// ---------------------------------------------------------------- CWinApp

CWinApp::CWinApp() { fw::g_app = this; }

CWinApp::~CWinApp()
{
    if (fw::g_app == this)
        fw::g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

CWinApp* AfxGetApp() { return fw::g_app; }

int AfxMessageBox(const std::string& text, UINT type)
{
    CWinApp* app = fw::g_app;
    HWND owner = app && app->m_pMainWnd ? app->m_pMainWnd->m_hWnd : nullptr;
    return fw::detail::ShowBox(owner, text, app ? app->m_pszAppName : std::string(), type);
}
