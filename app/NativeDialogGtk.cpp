#include "app/NativeDialog.h"

#include <wx/dialog.h>

#include <dlfcn.h>

// GTK message boxes run in gtk_dialog_run, which EndModal cannot reach; a
// response ends that loop as a click on Cancel would. The call is looked up
// in the toolkit the program already runs on, so no GTK headers are needed.
bool EndNativeDialog(wxDialog& dialog)
{
    using Response = void (*)(void*, int);
    static const auto response = reinterpret_cast<Response>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
    using IsA = int (*)(void*, unsigned long);
    using TypeOf = unsigned long (*)();
    static const auto isA = reinterpret_cast<IsA>(dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
    static const auto dialogType = reinterpret_cast<TypeOf>(dlsym(RTLD_DEFAULT, "gtk_dialog_get_type"));
    void* widget = dialog.GetHandle();
    if (!response || !isA || !dialogType || !widget || !isA(widget, dialogType()))
        return false;
    constexpr int kGtkResponseCancel = -6;
    response(widget, kGtkResponseCancel);
    return true;
}
