// Precompiled for the application and the command line: the core set and
// Dear ImGui.
#pragma once

#include "core.h"

#include <imgui.h>
#include <imgui_internal.h>
