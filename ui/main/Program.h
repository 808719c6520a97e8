// The program's start, from the application object to the end of its message loop.
#pragma once

#include <functional>

// Runs the program in the current folder and gives its exit code. created, where given, runs once
// the main window exists and before the message loop starts.
int RunProgram(int &argc, char **argv, const std::function<void()> &created = {});
