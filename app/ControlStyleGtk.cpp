#include "app/ControlStyle.h"

#include <dlfcn.h>

// Adwaita pads entries and drop-down lists to about 34 pixels, taller than the
// 14-unit (23-pixel) rows the window is laid out in, so the lists at the
// bottom would be cut off. A style sheet for this program tightens them. The
// few GTK calls are looked up in the toolkit the program already runs on, so
// no GTK headers are needed to build.
void ApplyCompactControlStyle()
{
    using NewProvider = void* (*)();
    using LoadData = int (*)(void*, const char*, long, void**);
    using DefaultScreen = void* (*)();
    using AddProvider = void (*)(void*, void*, unsigned);
    auto newProvider = reinterpret_cast<NewProvider>(dlsym(RTLD_DEFAULT, "gtk_css_provider_new"));
    auto loadData = reinterpret_cast<LoadData>(dlsym(RTLD_DEFAULT, "gtk_css_provider_load_from_data"));
    auto defaultScreen = reinterpret_cast<DefaultScreen>(dlsym(RTLD_DEFAULT, "gdk_screen_get_default"));
    auto addProvider =
        reinterpret_cast<AddProvider>(dlsym(RTLD_DEFAULT, "gtk_style_context_add_provider_for_screen"));
    if (!newProvider || !loadData || !defaultScreen || !addProvider)
        return;
    void* screen = defaultScreen();
    if (!screen)
        return;
    static const char kCss[] = "entry { min-height: 0; padding-top: 1px; padding-bottom: 1px; }\n"
                               "combobox button, combobox box { min-height: 0; padding-top: 1px;"
                               " padding-bottom: 1px; }\n"
                               "combobox button { padding-left: 4px; padding-right: 2px; }\n"
                               "combobox arrow { min-width: 12px; }\n";
    void* provider = newProvider();
    if (!provider)
        return;
    void* error = nullptr;
    if (!loadData(provider, kCss, -1, &error))
        return;
    constexpr unsigned kApplicationPriority = 600;
    addProvider(screen, provider, kApplicationPriority);
}
