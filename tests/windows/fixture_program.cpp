// Started by the Windows cores' tests. With QUORVANE_CHILD_MARK in the environment it writes, to the file
// named there, its working directory and the number of its arguments beyond its own name; it does so only
// after a short pause, so a start that does not wait for the end finds no file. It ends with exit code 7.
#include <windows.h>

#include <string>

int main(int argc, char**)
{
    wchar_t mark[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"QUORVANE_CHILD_MARK", mark, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 7;
    Sleep(300);
    wchar_t folder[MAX_PATH];
    const DWORD folderLength = GetCurrentDirectoryW(MAX_PATH, folder);
    const std::wstring text = std::wstring(folder, folderLength) + L"\n" + std::to_wstring(argc - 1);
    const HANDLE file = CreateFileW(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile(file, text.data(), DWORD(text.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
    return 7;
}
