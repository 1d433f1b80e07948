"""The factory's FTP server for the report upload tests: pyftpdlib on 127.0.0.1, one user with a password and an
anonymous user, both writing into one folder. Prints "port N" once it listens; runs until killed.

  ftpserver.py FOLDER USER PASSWORD [--port N] [--drop]

--drop resets the connections as soon as the first byte of an upload arrives, before the transfer completes,
and ends the server.
"""
import argparse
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("user")
    parser.add_argument("password")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--drop", action="store_true")
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.folder, perm="elradfmw")
    authorizer.add_anonymous(args.folder, perm="elradfmw")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.permit_foreign_addresses = False
    if args.drop:
        Handler.dtp_handler = DroppingDTPHandler

    server = FTPServer(("127.0.0.1", args.port), Handler)
    print("port", server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
