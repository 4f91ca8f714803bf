/*
 * Defines the shared notice pointer, which starts out null.
 */
#include "shell/update_notice.h"

CUpdateNotice* g_updateNotice = nullptr;
