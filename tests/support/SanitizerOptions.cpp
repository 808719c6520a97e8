// The sanitizer settings of the window test programs, built into them so that they hold for every
// run: under ctest, at test discovery and by hand. Settings in the environment still win.
extern "C" {

// Qt frees what it allocates once the application object is gone: any leak is the program's.
const char *__asan_default_options()
{
    return "detect_leaks=1";
}

const char *__ubsan_default_options()
{
    return "print_stacktrace=1";
}
}
