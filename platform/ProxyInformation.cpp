/*
 * Gives the one shared settings object its storage; its strings start empty.
 */
#include "platform/ProxyInformation.h"

ProxyInformation ProxyInformation::instance;
