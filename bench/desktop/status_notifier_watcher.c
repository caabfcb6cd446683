/* A tray host for the memory bench: owns org.kde.StatusNotifierWatcher on
 * the session bus and takes every tray item, so the program under
 * measurement finds a tray as on a desktop. Built by the bench script. */
#include <gio/gio.h>
#include <string.h>

/* Answers tray registration over D-Bus without keeping any state: this XML describes the
   interface, main parses it and asks for the bus name, and on_bus exports the object whose calls
   and property reads go to on_call and on_get. */
static const char kXml[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "</interface></node>";

static void on_call(GDBusConnection *c, const gchar *s, const gchar *p, const gchar *i, const gchar *m, GVariant *a,
                    GDBusMethodInvocation *invocation, gpointer d) {
  (void)c, (void)s, (void)p, (void)i, (void)m, (void)a, (void)d;
  /* Both register methods declare no out arguments, so one empty reply fits either; without a
     reply the caller would wait until its timeout. */
  g_dbus_method_invocation_return_value(invocation, NULL);
}

static GVariant *on_get(GDBusConnection *c, const gchar *s, const gchar *p, const gchar *i, const gchar *property,
                        GError **e, gpointer d) {
  (void)c, (void)s, (void)p, (void)i, (void)e, (void)d;
  if (strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  /* Only RegisteredStatusNotifierItems is left here, and it stays an empty array even after items
     register. */
  return g_variant_new_strv(NULL, 0);
}

/* No setter is needed, as the XML declares each property read-only. */
static const GDBusInterfaceVTable kVtable = {on_call, on_get, NULL, {0}};

static void on_bus(GDBusConnection *connection, const gchar *name, gpointer node) {
  (void)name;
  /* GDBus runs this callback before it requests the name, so clients that see the name appear find
     the object already exported. */
  g_dbus_connection_register_object(connection, "/StatusNotifierWatcher",
                                    ((GDBusNodeInfo *)node)->interfaces[0], &kVtable, NULL, NULL, NULL);
}

int main(void) {
  GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(kXml, NULL);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, NULL, NULL,
                 node, NULL);
  /* The callbacks are dispatched from this loop, which nothing here quits, so node stays valid for
     on_bus. */
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
