#include "CTrayIcon.h"

#include "platform/paths.h"

#include <cstdio>

CTrayIcon::CTrayIcon() { std::snprintf(m_moduleFolder, sizeof m_moduleFolder, "%s", platform::ModuleFolder().c_str()); }

CTrayIcon::~CTrayIcon() = default;
