#pragma once

#include "console/Device.h"

// The console in a web page. The page's script keeps the key queue, the break flag, the
// speaker and the drawing; this device hands it the model and waits on it. Waits suspend the
// program (Asyncify) so the page stays live while a key read or a pause is in progress.
// The module's JavaScript side is Module.device, given by the page when it starts the program.
ConsoleDevice& OpenWebDevice();
