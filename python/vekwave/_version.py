"""vekwave's version: the installed package has the build's (written from
_version.py.in by cmake); the source tree says so."""

__version__ = "0+source"
