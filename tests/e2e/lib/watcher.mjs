// A stand-in StatusNotifierWatcher (the tray host of a desktop panel) on the private session bus.
import { spawn } from 'node:child_process';
import { waitFor } from './harness.mjs';

// The system Python carries the dbus and gi modules; a PATH one may not.
export const PYTHON = '/usr/bin/python3';

// A watcher that accepts every item and says so on standard output, one JSON line each.
export const WATCHER = `
import json
import dbus, dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
IFACE = 'org.kde.StatusNotifierWatcher'
items = []

class Watcher(dbus.service.Object):
    @dbus.service.method(IFACE, in_signature='s', out_signature='', sender_keyword='sender')
    def RegisterStatusNotifierItem(self, service, sender=None):
        by_path = service.startswith('/')
        name, path = (sender, service) if by_path else (service, '/StatusNotifierItem')
        items.append(name + path)
        self.StatusNotifierItemRegistered(name + path)
        print(json.dumps({'registered': {'name': str(name), 'path': str(path)}}), flush=True)

    @dbus.service.method(IFACE, in_signature='s', out_signature='')
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(IFACE, signature='s')
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, iface, prop):
        return self.GetAll(iface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, iface):
        return {'RegisteredStatusNotifierItems': dbus.Array(items, signature='s'),
                'IsStatusNotifierHostRegistered': dbus.Boolean(True),
                'ProtocolVersion': dbus.Int32(0)}

bus_name = dbus.service.BusName(IFACE, bus)
Watcher(bus, '/StatusNotifierWatcher')
print(json.dumps({'ready': True}), flush=True)
GLib.MainLoop().run()
`;

// Starts the watcher; `watcher.said` holds what it printed so far.
export async function startWatcher(env) {
  const watcher = spawn(PYTHON, ['-c', WATCHER], { env: env.env, stdio: ['ignore', 'pipe', 'inherit'] });
  env.procs.push(watcher);
  watcher.said = '';
  watcher.stdout.on('data', (d) => (watcher.said += d));
  await waitFor(() => watcher.said.includes('"ready"'), 5000, 'stub watcher');
  return watcher;
}
