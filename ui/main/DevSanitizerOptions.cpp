// The sanitizer settings of the program in the developer build. Libraries the program loads (the
// fonts' and the display's) keep allocations until the process ends, so leak reports would only
// speak of them; memory faults and undefined behaviour still end the program with a report.
// Settings in the environment still win.
extern "C" {

const char *__asan_default_options()
{
    return "detect_leaks=0";
}

const char *__ubsan_default_options()
{
    return "print_stacktrace=1";
}
}
