#!/usr/bin/env python3
# Hostile desktops for the window lookup: "many N" maps N small managed windows in a corner,
# "listed N" maps N small windows the window manager leaves alone and puts them at the bottom of
# its stacking list (a manager takes minutes to adopt thousands on a busy machine),
# "deep N" one top-level window holding a chain of N nested children. Prints "ready" (and the
# top-level id for "deep") once the server has them, then holds them until stdin closes.
import ctypes
import sys

x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
for name in ("XMapWindow", "XStoreName"):
    getattr(x, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong] + ([ctypes.c_char_p] if name == "XStoreName" else [])
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

mode, n = sys.argv[1], int(sys.argv[2])
d = x.XOpenDisplay(None)
if not d:
    sys.exit("no display")
root = x.XDefaultRootWindow(d)
class Attrs(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("cursor", ctypes.c_ulong)]

x.XChangeWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.POINTER(Attrs)]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_void_p, ctypes.c_int]
x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                 ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]

if mode in ("many", "listed"):
    ids = []
    for i in range(n):
        w = x.XCreateSimpleWindow(d, root, 1500 + (i % 5), 900 + (i % 5), 60, 60, 0, 0, 0xffffff)
        ids.append(w)
        if mode == "listed":
            a = Attrs(override_redirect=1)
            x.XChangeWindowAttributes(d, w, 1 << 9, ctypes.byref(a))
        x.XStoreName(d, w, b"flood-%d" % i)
        x.XMapWindow(d, w)
        if i % 200 == 0:
            x.XSync(d, 0)
    x.XSync(d, 0)
    if mode == "listed":
        prop = x.XInternAtom(d, b"_NET_CLIENT_LIST_STACKING", 0)
        t, f, nitems, after, data = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        x.XGetWindowProperty(d, root, prop, 0, 1 << 16, 0, 33, ctypes.byref(t), ctypes.byref(f), ctypes.byref(nitems),
                             ctypes.byref(after), ctypes.byref(data))
        old = list(ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[: nitems.value]) if data.value else []
        both = (ctypes.c_ulong * (len(ids) + len(old)))(*(ids + old))
        x.XChangeProperty(d, root, prop, 33, 32, 0, both, len(ids) + len(old))
        x.XSync(d, 0)
    print("ready", flush=True)
else:
    top = x.XCreateSimpleWindow(d, root, 200, 200, 400, 300, 0, 0, 0xffffff)
    x.XStoreName(d, top, b"deep-top")
    parent = top
    for i in range(n):
        parent = x.XCreateSimpleWindow(d, parent, 0, 0, 300, 200, 0, 0, 0xffffff)
        x.XMapWindow(d, parent)
    x.XMapWindow(d, top)
    x.XSync(d, 0)
    print("ready", hex(top), flush=True)
sys.stdin.read()
