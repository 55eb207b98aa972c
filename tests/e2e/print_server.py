"""Print servers for the end-to-end checks: the private CUPS scheduler of
scripts/fixtures/cups.sh in a folder of the check's own, a link to it that takes a document and
never brings its answer back, and a server that takes connections and never answers."""

import os
import shutil
import socket
import subprocess
import tempfile
import threading

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "fixtures", "cups.sh")


def unavailable():
    """Why the private print server can't run here; None when it can."""
    if os.geteuid() != 0:
        return "the private print server has to be started as root"
    if not shutil.which("cupsd", path="/usr/sbin:/usr/bin:/sbin:/bin"):
        return "cupsd is not installed (run scripts/setup)"
    return None


class PrivateCups:
    """The scheduler with its queues Desk (the default), Spare and Lab, until stop()."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="quillora-e2e-cups-")
        os.chmod(self.folder, 0o755)  # its back ends run as user lp
        subprocess.run(["bash", FIXTURE, "start", self.folder], check=True, capture_output=True)
        self.socket = os.path.join(self.folder, "cups", "cups.sock")

    def lpstat(self, *args):
        env = dict(os.environ, CUPS_SERVER=self.socket)
        return subprocess.run(["lpstat", *args], env=env, capture_output=True, text=True).stdout

    def stop(self):
        subprocess.run(["bash", FIXTURE, "stop", self.folder], capture_output=True)
        shutil.rmtree(self.folder, ignore_errors=True)


class _Server:
    """A loopback listener whose connections are served by `serve(client)` on threads."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.address = "127.0.0.1:%d" % self.listener.getsockname()[1]
        self.received = 0  # bytes taken from clients, over every connection
        self.stopping = False
        self.threads = [threading.Thread(target=self._accept, daemon=True)]
        self.threads[0].start()

    def _accept(self):
        self.listener.settimeout(0.05)
        while not self.stopping:
            try:
                client, _ = self.listener.accept()
            except OSError:
                continue
            thread = threading.Thread(target=self._serve_closing, args=(client,), daemon=True)
            self.threads.append(thread)
            thread.start()

    def _serve_closing(self, client):
        with client:
            client.settimeout(0.05)
            self.serve(client)

    def stop(self):
        self.stopping = True
        for thread in list(self.threads):
            thread.join(5)
        self.listener.close()


class HoldingLink(_Server):
    """A link to the scheduler that carries every request, but once a connection has carried a
    document (more than 8 KiB) it brings none of that connection's answers back: the server
    holds the job, and the program that sent it waits."""

    LARGE = 8 * 1024

    def __init__(self, server_socket):
        self.server_socket = server_socket
        super().__init__()

    def serve(self, client):
        server = socket.socket(socket.AF_UNIX)
        server.connect(self.server_socket)
        server.settimeout(0.05)
        up = 0
        with server:
            while not self.stopping:
                try:
                    data = client.recv(65536)
                    if not data:
                        return
                    server.sendall(data)
                    up += len(data)
                    self.received += len(data)
                except socket.timeout:
                    pass
                except OSError:
                    return
                try:
                    answer = server.recv(65536)
                    if not answer:
                        return
                    if up <= self.LARGE:
                        client.sendall(answer)
                except socket.timeout:
                    pass
                except OSError:
                    return


class SilentServer(_Server):
    """Takes connections and what they send, and never answers."""

    def serve(self, client):
        while not self.stopping:
            try:
                data = client.recv(65536)
                if not data:
                    return
                self.received += len(data)
            except socket.timeout:
                pass
            except OSError:
                return
