// The library the installer's stand-in program keeps loaded (see standin_program.cpp).
extern "C" __declspec(dllexport) int standinPlugin()
{
    return 1;
}
