"""A private Xvfb display for one test run."""

import os
import subprocess


def start_virtual_display():
    """Starts Xvfb on a display number that it picks itself and returns the
    process and the display name once the server accepts connections.

    Xvfb writes the number to the pipe only when it is ready, so there is no
    race with another server choosing the same number and no guess at how
    long a loaded machine takes to start it."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24",
         "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number.isdigit():
        xvfb.kill()
        xvfb.wait()
        raise RuntimeError("the virtual display (Xvfb) did not start")
    return xvfb, ":" + number
