// The application's dialog templates (129, 100, 130), strings (101, 103) and
// icon (144), registered with the framework.
#pragma once

#include "framework/dialog_template.h"
#include "framework/desktop.h"

// Registers everything once; later calls do nothing. Any thread.
void RegisterTarvelResources();

// The templates and the icon as data, for tests and desktops.
DialogTemplate MainDialogTemplate();
DialogTemplate AboutDialogTemplate();
DialogTemplate SerialNumberDialogTemplate();
fw::Icon ApplicationIcon();
