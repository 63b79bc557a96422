#pragma once

// The database-access layer in one include: connection URLs, the driver manager, connections,
// statements, result sets, values and errors.

#include "platform/sql/Connection.h"
#include "platform/sql/ConnectionUrl.h"
#include "platform/sql/DriverManager.h"
#include "platform/sql/Placeholders.h"
#include "platform/sql/ResultSet.h"
#include "platform/sql/SqlError.h"
#include "platform/sql/Value.h"
