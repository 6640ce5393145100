// Stands in for the client in the installer's checks: it loads the library its folder keeps beside it, as the
// client loads its plugins, and stays running until five minutes have passed or the file named by
// QUORVANE_STANDIN_STOP appears, so that an installation over it meets a program and a library in use.
#include <windows.h>

#include <string>

int main()
{
    wchar_t self[MAX_PATH];
    const DWORD selfLength = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self, selfLength);
    folder.resize(folder.find_last_of(L'\\') + 1);
    if (!LoadLibraryW((folder + L"platforms\\standin_plugin.dll").c_str()))
        return 1;
    wchar_t stop[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"QUORVANE_STANDIN_STOP", stop, MAX_PATH);
    for (int i = 0; i < 3000; ++i) {
        if (length > 0 && length < MAX_PATH && GetFileAttributesW(stop) != INVALID_FILE_ATTRIBUTES)
            return 0;
        Sleep(100);
    }
    return 0;
}
