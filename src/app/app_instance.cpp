// The program's application object, in its own file so that tests, which
// make their own, do not link it in.
#include "app/tarvel_app.h"

CTarvelApp theApp;
