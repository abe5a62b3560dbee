// The sample product's program: says hello in a message box.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    MessageBoxW(nullptr, L"Hello from the sample product.", L"Veln Sample", MB_OK | MB_ICONINFORMATION);
    return 0;
}
