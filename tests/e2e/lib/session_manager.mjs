// A stand-in desktop session manager (org.gnome.SessionManager) on the private session bus: it
// registers clients, records inhibitors and answers, and sends its clients the logout signals
// named on its standard input, one per line.
import { spawn } from 'node:child_process';
import { waitFor } from './harness.mjs';
import { PYTHON } from './watcher.mjs';

const MANAGER = `
import json, sys
import dbus, dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
SM = 'org.gnome.SessionManager'
CLIENT = SM + '.ClientPrivate'
say = lambda **kw: print(json.dumps(kw), flush=True)
clients = []
cookies = [0]

class Client(dbus.service.Object):
    @dbus.service.method(CLIENT, in_signature='bs', out_signature='')
    def EndSessionResponse(self, ok, reason):
        say(response={'ok': bool(ok), 'reason': str(reason)})

    @dbus.service.signal(CLIENT, signature='u')
    def QueryEndSession(self, flags):
        pass

    @dbus.service.signal(CLIENT, signature='u')
    def EndSession(self, flags):
        pass

    @dbus.service.signal(CLIENT, signature='')
    def Stop(self):
        pass

class Manager(dbus.service.Object):
    @dbus.service.method(SM, in_signature='ss', out_signature='o')
    def RegisterClient(self, app_id, startup_id):
        path = '/org/gnome/SessionManager/Client%d' % (len(clients) + 1)
        clients.append(Client(bus, path))
        say(registered=path)
        return dbus.ObjectPath(path)

    @dbus.service.method(SM, in_signature='o', out_signature='')
    def UnregisterClient(self, path):
        say(unregistered=str(path))

    @dbus.service.method(SM, in_signature='susu', out_signature='u')
    def Inhibit(self, app_id, xid, reason, flags):
        cookies[0] += 1
        say(inhibit={'cookie': cookies[0], 'reason': str(reason), 'flags': int(flags)})
        return cookies[0]

    @dbus.service.method(SM, in_signature='u', out_signature='')
    def Uninhibit(self, cookie):
        say(uninhibit=int(cookie))

    @dbus.service.method(SM, in_signature='u', out_signature='b')
    def IsInhibited(self, flags):
        return False

def command(source, condition):
    line = sys.stdin.readline().strip()
    if not line:
        loop.quit()
        return False
    for c in clients:
        getattr(c, line)(*([] if line == 'Stop' else [0]))
    return True

name = dbus.service.BusName(SM, bus)
Manager(bus, '/org/gnome/SessionManager')
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
loop = GLib.MainLoop()
say(ready=True)
loop.run()
`;

// Starts the manager; `said()` answers what it reported so far, one object a line;
// `send('QueryEndSession' | 'EndSession' | 'Stop')` signals every registered client.
export async function startSessionManager(env) {
  const child = spawn(PYTHON, ['-c', MANAGER], { env: env.env, stdio: ['pipe', 'pipe', 'inherit'] });
  env.procs.push(child);
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const said = () => out.split('\n').filter(Boolean).map((l) => JSON.parse(l));
  await waitFor(() => said().some((e) => e.ready), 10000, 'stand-in session manager');
  return { said, send: (signal) => child.stdin.write(`${signal}\n`) };
}
