#pragma once
// Makes a bare Xvfb look like a desktop's display to JUCE: a monitor mode
// with real timings (Xvfb's own mode has none, so it reports no refresh rate)
// and the work area a window manager publishes. JUCE reads the refresh rate
// only when the work area is there, and without one it repaints on a 100 Hz
// fallback timer; with this it runs at the monitor's rate, as on a desktop.
// Link X11::Xrandr.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstring>
#include <string>

namespace dorvieq::test
{
// 1280 x 1024 at 60 Hz (VESA CVT timings: 109 MHz, 1712 x 1063 total).
inline bool presentAsDesktopDisplay(const std::string& displayName)
{
    Display* d = XOpenDisplay(displayName.c_str());
    if (d == nullptr)
        return false;
    bool ok = false;
    const Window root = DefaultRootWindow(d);
    if (XRRScreenResources* res = XRRGetScreenResources(d, root))
    {
        if (res->noutput > 0)
        {
            char name[] = "1280x1024_60";
            XRRModeInfo mode;
            std::memset(&mode, 0, sizeof mode);
            mode.width = 1280;
            mode.height = 1024;
            mode.dotClock = 109000000;
            mode.hSyncStart = 1368;
            mode.hSyncEnd = 1496;
            mode.hTotal = 1712;
            mode.vSyncStart = 1027;
            mode.vSyncEnd = 1034;
            mode.vTotal = 1063;
            mode.name = name;
            mode.nameLength = (unsigned int) std::strlen(name);
            const RRMode id = XRRCreateMode(d, root, &mode);
            XRRAddOutputMode(d, res->outputs[0], id);
            if (XRROutputInfo* out = XRRGetOutputInfo(d, res, res->outputs[0]))
            {
                ok = out->crtc != 0
                     && XRRSetCrtcConfig(d, res, out->crtc, CurrentTime, 0, 0, id, RR_Rotate_0, &res->outputs[0], 1)
                            == 0;
                XRRFreeOutputInfo(out);
            }
        }
        XRRFreeScreenResources(res);
    }
    long workArea[4] = { 0, 0, 1280, 1024 };
    XChangeProperty(d, root, XInternAtom(d, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                    (unsigned char*) workArea, 4);
    XSync(d, False);
    XCloseDisplay(d);
    return ok;
}
} // namespace dorvieq::test
