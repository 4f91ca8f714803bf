#include "shell/open_dialogs.h"
