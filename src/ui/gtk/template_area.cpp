// The dialog's client area: every control gets the rectangle its template gives it,
// whatever its text would ask for, and is drawn clipped to it, as the platform's child
// windows are; the area's own size is the template's.
#include "ui/gtk/dialog_state.h"

namespace {

struct TemplateArea {
    GtkFixed parent;
    int width, height; // pixels
};

struct TemplateAreaClass {
    GtkFixedClass parent_class;
};

G_DEFINE_TYPE(TemplateArea, template_area, GTK_TYPE_FIXED)

const char* const placement_key = "sectorsmith-placement";

const GdkRectangle* placement_of(GtkWidget* child)
{
    return static_cast<const GdkRectangle*>(g_object_get_data(G_OBJECT(child), placement_key));
}

void template_area_preferred_width(GtkWidget* widget, int* minimum, int* natural)
{
    *minimum = *natural = reinterpret_cast<TemplateArea*>(widget)->width;
}

void template_area_preferred_height(GtkWidget* widget, int* minimum, int* natural)
{
    *minimum = *natural = reinterpret_cast<TemplateArea*>(widget)->height;
}

void template_area_size_allocate(GtkWidget* widget, GtkAllocation* allocation)
{
    gtk_widget_set_allocation(widget, allocation);
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* item = children; item != nullptr; item = item->next) {
        GtkWidget* child = GTK_WIDGET(item->data);
        const GdkRectangle* place = placement_of(child);
        if (place == nullptr || !gtk_widget_get_visible(child))
            continue;
        // GTK wants every widget measured before it is placed; what it asks for is not
        // given, as the platform would not give it either.
        GtkRequisition asked;
        gtk_widget_get_preferred_size(child, &asked, nullptr);
        GtkAllocation box { allocation->x + place->x, allocation->y + place->y, place->width,
            place->height };
        gtk_widget_size_allocate(child, &box);
    }
    g_list_free(children);
}

gboolean template_area_draw(GtkWidget* widget, cairo_t* cr)
{
    GtkAllocation own;
    gtk_widget_get_allocation(widget, &own);
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* item = children; item != nullptr; item = item->next) {
        GtkWidget* child = GTK_WIDGET(item->data);
        GtkAllocation box;
        gtk_widget_get_allocation(child, &box);
        cairo_save(cr);
        cairo_rectangle(cr, box.x - own.x, box.y - own.y, box.width, box.height);
        cairo_clip(cr);
        gtk_container_propagate_draw(GTK_CONTAINER(widget), child, cr);
        cairo_restore(cr);
    }
    g_list_free(children);
    return FALSE;
}

void template_area_class_init(TemplateAreaClass* type)
{
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(type);
    widget->get_preferred_width = template_area_preferred_width;
    widget->get_preferred_height = template_area_preferred_height;
    widget->size_allocate = template_area_size_allocate;
    widget->draw = template_area_draw;
}

void template_area_init(TemplateArea*)
{
}

} // namespace

GtkWidget* template_area_new(int width, int height)
{
    auto* area = static_cast<TemplateArea*>(g_object_new(template_area_get_type(), nullptr));
    area->width = width;
    area->height = height;
    return GTK_WIDGET(area);
}

void template_area_put(GtkWidget* area, GtkWidget* child, const GdkRectangle& place)
{
    g_object_set_data_full(G_OBJECT(child), placement_key, g_memdup2(&place, sizeof place), g_free);
    gtk_fixed_put(GTK_FIXED(area), child, place.x, place.y);
}
