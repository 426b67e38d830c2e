/*
 * Turns the window program's arguments into WindowOptions and runs the application with them.
 * ParseWindowOptions checks each option in turn. RunWindow starts the serial trace when one is
 * asked for, hands the start model to the application object, runs it, and stops the trace once
 * the run returns.
 */
#include "app/window_options.h"

#include "app/device_models.h"
#include "app/tarvel_app.h"
#include "platform/serial_trace.h"

#include <algorithm>
#include <cctype>

namespace {

// The kind of the model called name, in any case; -1 for none.
int KindByName(std::string name)
{
    // Model names are matched in upper case, so a name given in lower or mixed case finds the same
    // model.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const tarvel::DeviceModel* model = tarvel::FindModel(name);
    return model ? model->kind : -1;
}

std::string ModelList()
{
    std::string names;
    for (int k = 0; k < tarvel::ModelCount(); ++k)
        names += std::string(k ? ", " : "") + tarvel::ModelOf(k).name;
    return names;
}

} // namespace

bool ParseWindowOptions(const std::vector<std::string>& args, WindowOptions* o, std::string* error)
{
    // Every option takes a value, either after '=' or as the next argument. So a bare word, any
    // name other than the two, or --trace with an empty value ends with the usage message.
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        std::size_t const eq = name.find('=');
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.erase(eq);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        }
        if (name == "--device") {
            o->kind = KindByName(value);
            if (o->kind < 0) {
                *error = "--device: unknown model '" + value + "' (" + ModelList() + ")";
                return false;
            }
        } else if (name == "--trace" && !value.empty()) {
            o->trace = value;
        } else {
            *error = "usage: tarvel [--device MODEL] [--trace FILE]";
            return false;
        }
    }
    return true;
}

int RunWindow(CTarvelApp& app, fw::Desktop& desktop, const WindowOptions& options, std::string* error)
{
    if (!options.trace.empty() && !plat::StartSerialTrace(options.trace, "tarvel", error)) {
        *error = "--trace " + options.trace + ": " + *error;
        return 1;
    }
    app.m_startKind = options.kind;
    int const status = fw::RunApplication(app, desktop);
    plat::StopSerialTrace();
    return status;
}
