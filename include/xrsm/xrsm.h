/* The whole xrsm host ABI. */
#ifndef XRSM_XRSM_H
#define XRSM_XRSM_H

#include "xrsm/abi.h"
#include "xrsm/constants.h"
#include "xrsm/host_interface.h"
#include "xrsm/transaction.h"
#include "xrsm/components.h"
#include "xrsm/exports.h"

#endif /* XRSM_XRSM_H */
