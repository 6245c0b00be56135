"""Web framework integrations of larkspur: each submodule fills a framework's
form data from ``larkspur.parse`` while keeping the framework's own limits."""
