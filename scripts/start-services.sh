#!/bin/sh
# Starts the outside services that the tests and the server need on this
# machine. Each is started only when it is not running already.
set -eu
# Nothing yet: the database and broker services join here as they arrive.
exit 0
