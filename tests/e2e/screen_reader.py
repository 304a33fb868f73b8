"""The client as a screen reader meets it: its tree of accessible objects over AT-SPI, read
with pyatspi (the library Orca uses) in the test's own session, whose bus starts the
accessibility bus on demand."""

import time

from session import Failure, wait_for

# AT-SPI's names of the roles the client's controls play.
BUTTONS = ("push button", "toggle button")


class ScreenReader:
    def __init__(self, process_id, application_name="orvan"):
        import pyatspi  # only this scenario needs it
        self.pyatspi = pyatspi
        self.process_id = process_id
        self.name = application_name

    def application(self):
        """The client started by the scenario. Earlier clients of the same session (and a
        browser that started the accessibility bus) may still be listed under the same
        name, so the process tells them apart."""
        desktop = self.pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            try:
                if app is not None and app.name == self.name and \
                        app.get_process_id() == self.process_id:
                    return app
            except Exception:  # an application gone while asked
                continue
        return None

    def nodes(self):
        """Every object under the application, depth first, the hidden ones left out."""
        app = wait_for("the client on the accessibility bus", self.application, timeout=60)
        found = []

        def walk(node, depth):
            if node is None or depth > 40:
                return
            found.append(node)
            for index in range(node.childCount):
                walk(node.getChildAtIndex(index), depth + 1)
        walk(app, 0)
        return found

    def find(self, roles, name):
        """The showing object with one of `roles` named `name`, or None."""
        if isinstance(roles, str):
            roles = (roles,)
        for node in self.nodes():
            try:
                if node.getRoleName() in roles and node.name == name and \
                        node.getState().contains(self.pyatspi.STATE_SHOWING):
                    return node
            except Exception:  # an object gone while walking
                continue
        return None

    def wait_find(self, roles, name, timeout=60):
        return wait_for(f"{roles} {name!r} on the accessibility bus",
                        lambda: self.find(roles, name), timeout=timeout, interval=0.5)

    def texts(self):
        return [node.name for node in self.nodes() if node.name] + \
               [node.description for node in self.nodes() if node.description]

    def checked(self, node):
        return node.getState().contains(self.pyatspi.STATE_CHECKED)

    def selected(self, node):
        return node.getState().contains(self.pyatspi.STATE_SELECTED)

    def act(self, node):
        """The control's own action (press, or toggle for what can be checked)."""
        action = node.queryAction()
        names = [action.getName(index).lower() for index in range(action.nActions)]
        for wanted in ("toggle", "press", "click"):
            if wanted in names:
                action.doAction(names.index(wanted))
                time.sleep(0.2)
                return
        raise Failure(f"{node.name!r} offers no press or toggle action: {names}")


def private_use(text):
    return any(0xE000 <= ord(c) <= 0xF8FF for c in text)
