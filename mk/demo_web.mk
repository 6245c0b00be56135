# The form page of examples/form_page on 127.0.0.1, with one framework's
# integration (django, django-asgi, flask, starlette or fastapi):
#
#   make demo-web [DEMO_WEB_FRAMEWORK=flask] [DEMO_WEB_PORT=0]
#
# It prints the page's address (a free port unless DEMO_WEB_PORT names one)
# and serves until Ctrl-C.
DEMO_WEB_FRAMEWORK ?= flask
DEMO_WEB_PORT ?= 0

.PHONY: demo-web in-root-demo-web

demo-web:
	$(FORKY) $(MAKE) --no-print-directory in-root-demo-web

in-root-demo-web: in-root-module
	PYTHONPATH=$(RELEASE) $(PYTHON) examples/form_page/serve.py \
	    --framework $(DEMO_WEB_FRAMEWORK) --port $(DEMO_WEB_PORT)
