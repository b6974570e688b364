// The library's registration side, under the names its operations are known
// by: this server's identity (Init and the two module-level values), the
// directory connection, and the registration record.
#pragma once

#include "ldap_connection.h"
#include "registration.h"
#include "server_identity.h"
