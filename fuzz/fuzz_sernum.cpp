// The serial-number reply as "EditSerialnumber" reads it from an instrument,
// and the same bytes as a number typed into the serial-number dialog.
#include "fuzz_line.h"

#include "operations/sernum.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        fuzzline::FuzzLine line(data, size);
        fuzzline::FuzzDialog ui(line.line.Path(), KIND_KELDA517);
        ui.Press(IDC_EDIT_SERIALNUMBER);
    }
    std::string_view const typed(reinterpret_cast<const char*>(data), size);
    if (auto digits = tarvel::SerialDigits(typed); digits && digits->size() != 5)
        std::abort(); // an instrument takes exactly five digits
    return 0;
}
