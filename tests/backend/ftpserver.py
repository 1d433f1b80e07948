"""The factory's FTP server for the report upload tests: pyftpdlib on 127.0.0.1, one user with a password and an
anonymous user, both writing into one folder. Prints "port N" once it listens; runs until killed.

  ftpserver.py FOLDER USER PASSWORD [--port N] [--drop] [--refuse COMMAND [--long]] [--mute COMMAND]
               [--unconfirmed] [--refuse-store SUFFIX]
               [--pasv-address A --passive-port P]

--drop resets the connections as soon as the first byte of an upload arrives, before the transfer completes,
and ends the server. --refuse answers COMMAND with "502 COMMAND refused by this server." ("PASV" refuses EPSV
too), with 5000 more characters after that text when --long is given. --mute never answers COMMAND (nor
anything after it). --unconfirmed takes an upload whole
and answers "451 Local error: nothing was stored." in place of 226. --pasv-address names A in its PASV replies (the data port P is still opened on 127.0.0.1); EPSV, which
names no address, is refused. --refuse-store answers a STOR of a file whose name ends in SUFFIX with
"553 SUFFIX files refused by this server." and takes every other file.
"""
import argparse
import logging
import os
import socket
import struct
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


class DroppingDTPHandler(DTPHandler):
    """Resets both connections once an upload's first bytes arrive: no reply, no orderly close."""

    def handle_read(self):
        if self.socket.recv(1):
            reset = struct.pack("ii", 1, 0)
            for connection in (self.socket, self.cmd_channel.socket):
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, reset)
                connection.close()
            os._exit(0)

    handle_read_event = handle_read


class UnconfirmingDTPHandler(DTPHandler):
    """Takes the whole upload, then stores nothing and says so."""

    def handle_close(self):
        if not self._closed:
            if self.file_obj is not None:
                os.remove(self.file_obj.name)
            self._resp = ("451 Local error: nothing was stored.", logging.info)
            self.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("user")
    parser.add_argument("password")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--drop", action="store_true")
    parser.add_argument("--refuse")
    parser.add_argument("--long", action="store_true")
    parser.add_argument("--mute")
    parser.add_argument("--unconfirmed", action="store_true")
    parser.add_argument("--pasv-address")
    parser.add_argument("--passive-port", type=int)
    parser.add_argument("--refuse-store")
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.folder, perm="elradfmw")
    authorizer.add_anonymous(args.folder, perm="elradfmw")

    refused = set()
    if args.refuse:
        refused.add(args.refuse)
        if args.refuse == "PASV":
            refused.add("EPSV")
    if args.pasv_address:
        refused.add("EPSV")

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            if cmd == args.mute or getattr(self, "muted", False):
                self.muted = True
                return
            if cmd == "STOR" and args.refuse_store and arg.endswith(args.refuse_store):
                self.respond("553 %s files refused by this server." % args.refuse_store)
                return
            if cmd in refused:
                self.respond("502 %s refused by this server.%s" % (cmd, " " + "x" * 5000 if args.long else ""))
                return
            super().pre_process_command(line, cmd, arg)

    Handler.authorizer = authorizer
    Handler.permit_foreign_addresses = False
    if args.drop:
        Handler.dtp_handler = DroppingDTPHandler
    if args.unconfirmed:
        Handler.dtp_handler = UnconfirmingDTPHandler
    if args.pasv_address:
        Handler.masquerade_address = args.pasv_address
        Handler.passive_ports = [args.passive_port]

    server = FTPServer(("127.0.0.1", args.port), Handler)
    print("port", server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
